#include "main_window/TrimJobThread.h"

#include "engine/TrimJob.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Carries calls from the job's thread to the thread that made the relay. A call and its end pass
// under one std::mutex, so each thread sees what the other wrote before; Qt's own event queue
// orders them too, but in a way ThreadSanitizer cannot see.
class Relay final : public QObject {
public:
    // Runs operation on the relay's thread and returns once it has run there.
    void Run(std::function<void()> const& operation)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Pending = &operation;
        // Made before the lock is let go, so the other thread, which frees it, comes after.
        QCoreApplication::postEvent(this, new QEvent(RunType()));
        Finished.wait(lock, [this] { return Pending == nullptr; });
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
        std::function<void()> const* const operation = Pending;
        lock.unlock();
        (*operation)();
        {
            std::lock_guard<std::mutex> lock(Lock);
            Pending = nullptr;
        }
        Finished.notify_one();
        return true;
    }

private:
    static QEvent::Type RunType()
    {
        static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::mutex Lock;
    std::condition_variable Finished;
    std::function<void()> const* Pending = nullptr;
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
    // The window shows no progress yet.
    void WatchCopy(std::shared_ptr<CopyProgress const>) override {}

private:
    TrimJobWindow& Window;
    Relay& Carrier;
};

} // namespace

void RunTrimJobBeside(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName)
{
    Relay relay;
    QEventLoop waiting;
    // The job's own copies: nothing of the caller's is touched from the other thread.
    std::string const source = sourceFileName;
    std::string trimmed = trimmedFileName;
    std::thread job([&] {
        WindowOnItsThread display(window, relay);
        RunTrimJob(display, source, trimmed);
        relay.Run([&] { waiting.quit(); });
    });
    // User input is handed on as it comes, for the window to drop: kept in the queue, a second GO
    // would trim again once this one has ended. Socket events wait, as they would behind a job run
    // on this thread.
    waiting.exec(QEventLoop::ExcludeSocketNotifiers);
    job.join();
    trimmedFileName = trimmed;
}
