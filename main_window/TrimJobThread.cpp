#include "main_window/TrimJobThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Carries calls from the job's thread to the thread that made the relay, in the order they were
// made. A call and its end pass under one std::mutex, so each thread sees what the other wrote
// before; Qt's own event queue orders them too, but in a way ThreadSanitizer cannot see.
class Relay final : public QObject {
public:
    // Runs operation on the relay's thread and returns once it has run there.
    void Run(std::function<void()> operation)
    {
        std::unique_lock<std::mutex> lock(Lock);
        bool finished = false;
        Enqueue(std::move(operation), &finished);
        Finished.wait(lock, [&finished] { return finished; });
    }

    // Has operation run on the relay's thread, after every call made before it, and returns at once.
    void Post(std::function<void()> operation)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Enqueue(std::move(operation), nullptr);
    }

protected:
    bool event(QEvent* event) override
    {
        // Locked before the event is even looked at: the job's thread made it.
        std::unique_lock<std::mutex> lock(Lock);
        if (event->type() != RunType()) {
            lock.unlock();
            return QObject::event(event);
        }
        Call call = std::move(Calls.front());
        Calls.pop_front();
        lock.unlock();
        call.Operation();
        if (call.Finished != nullptr) {
            {
                std::lock_guard<std::mutex> finishing(Lock);
                *call.Finished = true;
            }
            Finished.notify_all();
        }
        return true;
    }

private:
    struct Call {
        std::function<void()> Operation;
        bool* Finished; // the caller's flag, for a call it waits for
    };

    // Under Lock. The event is made before the lock is let go, so the other thread, which frees
    // it, comes after.
    void Enqueue(std::function<void()> operation, bool* finished)
    {
        Calls.push_back({ std::move(operation), finished });
        QCoreApplication::postEvent(this, new QEvent(RunType()));
    }

    static QEvent::Type RunType()
    {
        static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::mutex Lock;
    std::condition_variable Finished;
    std::deque<Call> Calls;
};

// The window as the job's thread sees it: every operation runs on the window's own thread.
class WindowOnItsThread final : public TrimJobWindow {
public:
    WindowOnItsThread(TrimJobWindow& window, Relay& relay) : Window(window), Carrier(relay) {}

    std::string GetStartCountText() override
    {
        std::string text;
        Carrier.Run([&] { text = Window.GetStartCountText(); });
        return text;
    }
    std::string GetEndCountText() override
    {
        std::string text;
        Carrier.Run([&] { text = Window.GetEndCountText(); });
        return text;
    }
    void SetStatusText(std::string const& text) override
    {
        Carrier.Run([&] { Window.SetStatusText(text); });
    }
    void RepaintWindowNow() override
    {
        Carrier.Run([&] { Window.RepaintWindowNow(); });
    }
    void RepaintStatusNow() override
    {
        Carrier.Run([&] { Window.RepaintStatusNow(); });
    }
    void SetControlsCursor(ControlsCursor cursor) override
    {
        Carrier.Run([&] { Window.SetControlsCursor(cursor); });
    }
    void ShowWarning(std::string const& text) override
    {
        Carrier.Run([&] { Window.ShowWarning(text); });
    }
    // Returns at once, as the copy it starts needs: the window is given the progress, which it
    // keeps, once the calls before have run.
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override
    {
        Carrier.Post([this, progress = std::move(progress)]() mutable { Window.WatchCopy(std::move(progress)); });
    }

private:
    TrimJobWindow& Window;
    Relay& Carrier;
};

} // namespace

void RunBeside(TrimJobWindow& window, std::function<void(TrimJobWindow& display)> const& job)
{
    Relay relay;
    QEventLoop waiting;
    std::thread beside([&] {
        pthread_setname_np(pthread_self(), "palquin trim");
        WindowOnItsThread display(window, relay);
        job(display);
        relay.Run([&] { waiting.quit(); });
    });
    // User input is handed on as it comes, for the window to drop: kept in the queue, a second GO
    // would trim again once this one has ended. Socket events wait, as they would behind a job run
    // on this thread.
    waiting.exec(QEventLoop::ExcludeSocketNotifiers);
    beside.join();
}
