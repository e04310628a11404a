#pragma once

#include "engine/StreamFacts.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Reads a file's stream facts on a thread of its own, so that a large file never holds up the
// thread that asks, and hands them to that thread's event loop. Only the facts of the latest
// reading are ever handed over: a new Read, a Stop or the reader's end stops the one under way,
// which then ends at its next block.
class FactsReading final : public QObject {
public:
    // done runs on the thread that made the reader, with what ReadStreamFacts gave.
    using Done = std::function<void(FactsOutcome outcome, StreamFacts const& facts)>;

    explicit FactsReading(Done done);
    ~FactsReading() override;
    FactsReading(FactsReading const&) = delete;
    FactsReading& operator=(FactsReading const&) = delete;

    void Read(std::string const& fileName);
    void Stop();

protected:
    bool event(QEvent* event) override;

private:
    struct Result {
        unsigned Reading;
        FactsOutcome Outcome;
        StreamFacts Facts;
    };

    Done Finished;
    std::jthread Reader;
    unsigned Latest = 0; // the reading whose facts are wanted; on the asking thread only
    std::mutex Lock;
    std::optional<Result> Handed; // handed over under Lock
};
