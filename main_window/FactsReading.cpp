#include "main_window/FactsReading.h"

#include <QCoreApplication>
#include <QEvent>

#include <pthread.h>

namespace {

QEvent::Type ReadType()
{
    static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

FactsReading::FactsReading(Done done) : Finished(std::move(done)) {}

FactsReading::~FactsReading()
{
    Stop();
}

void FactsReading::Read(std::string const& fileName)
{
    Stop();
    unsigned const reading = ++Latest;
    Reader = std::jthread([this, fileName, reading](std::stop_token stop) {
        // Named for whoever lists the program's threads ("top -H", the tests under X).
        pthread_setname_np(pthread_self(), "palquin facts");
        Result result{ reading, FactsOutcome::InputUnreadable, {} };
        int failure = 0;
        result.Outcome = ReadStreamFacts(fileName, result.Facts, failure, stop);
        // The event is made under the lock, and the asking thread takes the facts under it: Qt's
        // queue orders the two threads in a way ThreadSanitizer cannot see.
        std::lock_guard<std::mutex> lock(Lock);
        Handed = std::move(result);
        QCoreApplication::postEvent(this, new QEvent(ReadType()));
    });
}

void FactsReading::Stop()
{
    if (!Reader.joinable())
        return;
    Reader.request_stop();
    Reader.join();
    // Facts handed over but not taken yet are no longer wanted.
    ++Latest;
}

bool FactsReading::event(QEvent* event)
{
    std::unique_lock<std::mutex> lock(Lock);
    if (event->type() != ReadType()) {
        lock.unlock();
        return QObject::event(event);
    }
    std::optional<Result> result = std::move(Handed);
    Handed.reset();
    lock.unlock();
    if (!result || result->Reading != Latest)
        return true;
    // The thread has nothing left to do but end.
    Reader.join();
    Finished(result->Outcome, result->Facts);
    return true;
}
