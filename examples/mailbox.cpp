/*
 * Carries events and log lines from the library's threads to the thread that calls Take.
 * CopyingSink::OnEvent and PrintLogLine each build a self-contained Message and Post it; Take
 * hands messages out in the order they were posted. The queue is shared under the mailbox's mutex,
 * while the log mailbox pointer and the sink's generation are atomics.
 */
#include "mailbox.h"

#include <atomic>

#include "console.h"
#include "text.h"

namespace demo {
namespace {

// While this is null, log lines still reach standard error but are not queued.
std::atomic<Mailbox*> g_logMailbox{nullptr};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void Mailbox::Post(Message message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Notifying after the lock is released spares the woken thread from running straight into a
    // held mutex.
    posted_.notify_one();
}

bool Mailbox::Take(Message* message, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against wake-ups without a message, and it is tested first, so a
    // message already queued is returned even when the deadline has passed.
    if (!posted_.wait_until(lock, deadline, [this] { return !messages_.empty(); })) return false;
    *message = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

void CopyingSink::OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) {
    Message message;
    message.at = Clock::now();
    message.code = code;
    // Read at entry, so the event keeps the generation it was raised under however long it waits
    // in the queue.
    message.generation = generation_.load();
    try {
        if (code == EVENT_FRAME) {
            // The record, its pixels and the mask are freed when we return.
            const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
            const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
            // Widened to 64 bits before multiplying, so large sizes cannot overflow.
            const int64_t count = info ? int64_t(info->width) * info->height : -1;
            // A 640x480 frame needs size 1228800 and 307200 mask entries. The signs are tested
            // separately because -2 times -2 would pass as 4; a frame of no pixels may have a null
            // pixel pointer.
            if (!info || !mask || info->width < 0 || info->height < 0 ||
                int64_t(info->size) != count * 4 || int64_t(mask->size()) != count ||
                (count > 0 && !info->pixels)) {
                message.malformed = true;
            } else {
                auto frame = std::make_unique<Frame>();
                frame->width = info->width;
                frame->height = info->height;
                frame->pixels.assign(info->pixels, info->pixels + info->size);
                frame->mask.assign(mask->begin(), mask->end());
                message.frame = std::move(frame);
            }
        }
        message.sinkMs = MillisecondsSince(message.at);
        mailbox_.Post(std::move(message));
    } catch (...) {
        // Out of memory: the event is lost; nothing may leave OnEvent.
    }
}

void SetLogMailbox(Mailbox* mailbox) { g_logMailbox.store(mailbox); }

void PrintLogLine(const vtu_char16* line) {
    try {
        Message message;
        message.kind = Message::Kind::kLogLine;
        message.at = Clock::now();
        message.line = Utf16ToUtf8(line);
        // Printed before the Post, which moves the line out of message.
        ErrorLine("vantu: " + message.line);
        if (Mailbox* mailbox = g_logMailbox.load()) mailbox->Post(std::move(message));
    } catch (...) {
        // A line that cannot be copied is lost.
    }
}

}  // namespace demo
