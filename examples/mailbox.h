// What the library hands this program, carried from its worker thread to the
// main thread: the event sink and the log hook copy what they get and post it
// here; the main thread takes it out in order.
#ifndef VANTU_DEMO_MAILBOX_H
#define VANTU_DEMO_MAILBOX_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantu.h"

namespace demo {

using Clock = std::chrono::steady_clock;

// A frame, copied out of EVENT_FRAME while its addresses were valid.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4: B, G, R, segmentation
    std::vector<uint8_t> mask;    // width * height
};

struct Message {
    enum class Kind { kEvent, kLogLine };
    Kind kind = Kind::kEvent;
    int32_t code = 0;                 // kEvent: the event code
    Clock::time_point at;             // when OnEvent (or the hook) was entered
    double sinkMs = 0;                // EVENT_FRAME: how long OnEvent took
    bool malformed = false;           // EVENT_FRAME whose sizes do not agree
    std::unique_ptr<Frame> frame;     // EVENT_FRAME, unless malformed or out of memory
    std::string line;                 // kLogLine, UTF-8
    int generation = 0;               // kEvent: the sink's generation when it was raised
};

class Mailbox {
public:
    void Post(Message message);
    // The oldest message, waiting until `deadline` at most; false on time-out.
    bool Take(Message* message, Clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
};

// The camera object's sink: copies each event into the mailbox and returns at
// once. It never calls back into the library.
//
// Each message carries the sink's generation, which the main thread raises
// before it starts the camera again: events still in the mailbox from before
// a restart are then told from the new worker's.
class CopyingSink : public IEventCallback {
public:
    explicit CopyingSink(Mailbox& mailbox) : mailbox_(mailbox) {}
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;

    // Main thread, while the camera is stopped.
    int NextGeneration() { return generation_.fetch_add(1) + 1; }

private:
    Mailbox& mailbox_;
    std::atomic<int> generation_{0};
};

// The log hook: writes each line to standard error and posts it to `mailbox`
// (which must live as long as the process).
void SetLogMailbox(Mailbox* mailbox);
void PrintLogLine(const vtu_char16* line);

}  // namespace demo

#endif  // VANTU_DEMO_MAILBOX_H
