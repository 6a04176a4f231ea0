#pragma once

// Sounds that stream from disk. Each voice of such a sound has a Feed: a ring of frames at the
// device rate that the reader thread keeps filled ahead of the audio thread, which only copies
// out of it. Positions are counted in frames since the feed began and never wrap; the ring index
// is the position modulo the capacity.
//
// A seek starts a new epoch: the reader publishes where that epoch's frames begin (mark), and
// the audio thread skips there once it knows of the seek. The end of a sound that does not loop
// is published the same way (endMark).

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

enum class MessageLevel;

// What says a file on disk is still the one that was loaded.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's stamp by its path; nothing when it cannot be read.
std::optional<FileStamp> stampOf(const std::string& path);

// A file opened once at load and read through its descriptor from then on, so that what plays
// is what was loaded even when the path is renamed, deleted or replaced (by a FIFO, say).
class SourceFile {
public:
    SourceFile(int fd, const FileStamp& stamp) : _fd(fd), _stamp(stamp) {}
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int fd() const { return _fd; }
    const FileStamp& stamp() const { return _stamp; }

private:
    int _fd;
    FileStamp _stamp;
};

// Opens `path` for reading without ever blocking (a FIFO or a device is refused). Throws EngineError.
std::shared_ptr<const SourceFile> openSource(const std::string& path);

// libsndfile on a descriptor at a position of its own: many readers share one descriptor.
struct SourceIo {
    int fd = -1;
    std::int64_t position = 0;
    bool failed = false; // a read failed (not the end of the file)
    std::string error;
};
// Opens the sound in `io` (its descriptor set); nullptr when libsndfile cannot read it.
SNDFILE* openSourceIo(SourceIo& io, SF_INFO& info);

struct StreamInfo {
    std::string path;
    std::shared_ptr<const SourceFile> file;
    int format = 0;
    unsigned channels = 0;     // in the ring: 1 or 2
    unsigned fileChannels = 0; // in the file (only the first two are kept)
    unsigned fileRate = 0;
    unsigned deviceRate = 0;
    std::uint64_t fileFrames = 0;
    // What one conversion of the whole file gives at the device rate.
    std::uint64_t deviceFrames = 0;
};

class Feed {
public:
    static constexpr std::size_t kCapacity = 32768; // frames: about 0.7 s at 48 kHz
    // The frames a voice waits for before it starts (or the end of its sound, if nearer).
    static constexpr std::uint64_t kPrimeFrames = 4096;
    static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

    explicit Feed(const StreamInfo& info);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    const StreamInfo& info() const { return _info; }
    unsigned channels() const { return _info.channels; }

    // ---- control side ----
    // Asks for the frames from `frame` on (at the device rate); returns the new epoch.
    std::uint16_t requestSeek(std::uint64_t frame);
    void setLooping(bool looping) { _looping.store(looping, std::memory_order_release); }
    std::uint16_t requestedEpoch() const { return _requestEpoch.load(std::memory_order_acquire); }
    // The frames of the latest seek are there, or its end is.
    bool primed() const;
    // No voice uses it any more: the reader lets go.
    void retire() {
        _retired.store(true, std::memory_order_release);
        publish(); // an offline render waiting on it goes on
    }
    bool retired() const { return _retired.load(std::memory_order_acquire); }

    // ---- audio thread ----
    static std::uint16_t epochOf(std::uint64_t mark) { return static_cast<std::uint16_t>(mark >> 48); }
    static std::uint64_t indexOf(std::uint64_t mark) { return mark & ((std::uint64_t{1} << 48) - 1); }
    std::uint64_t mark() const { return _mark.load(std::memory_order_acquire); }
    std::uint64_t endMark() const { return _endMark.load(std::memory_order_acquire); }
    std::uint64_t written() const { return _written.load(std::memory_order_acquire); }
    std::uint64_t readPosition() const { return _read.load(std::memory_order_relaxed); }
    void setReadPosition(std::uint64_t position) { _read.store(position, std::memory_order_release); }
    const float* frameAt(std::uint64_t position) const { return _ring.get() + (position & (kCapacity - 1)) * _info.channels; }
    // The reader gave up on the file (changed on disk, unreadable, empty on a loop): nothing more
    // comes for any epoch, and the voice ends.
    bool exhausted() const { return _exhausted.load(std::memory_order_acquire); }
    // Whether the reader still owes `epoch` anything: frames, its end, or a loop back to the
    // start. Judged on what the reader itself acts on, so that a wait for it always ends.
    bool owes(std::uint16_t epoch) const;
    // Offline only: waits until the reader publishes anything after `seen` (see progress()), at
    // most `limit`; false when it did not (the feed is then marked stalled).
    std::uint32_t progress() const { return _progress.load(std::memory_order_acquire); }
    bool waitProgress(std::uint32_t seen, std::chrono::nanoseconds limit) const;
    static constexpr std::chrono::seconds kWaitLimit{10};

private:
    friend class Reader;
    struct Decoder;

    // The reader has something new: an offline render waiting on it goes on.
    void publish();

    const StreamInfo _info;
    std::unique_ptr<float[]> _ring;
    alignas(64) std::atomic<std::uint64_t> _written{0};
    alignas(64) std::atomic<std::uint64_t> _read{0};
    alignas(64) std::atomic<std::uint64_t> _mark{0};
    std::atomic<std::uint64_t> _endMark{kNoEnd};
    std::atomic<std::uint32_t> _progress{0};
    mutable std::atomic<std::uint32_t> _waiters{0};
    mutable std::atomic<bool> _stalled{false};
    std::atomic<bool> _exhausted{false};

    std::atomic<std::uint16_t> _requestEpoch{0};
    std::mutex _requestMutex;
    std::uint64_t _requestFrame = 0;
    std::atomic<bool> _looping{false};
    std::atomic<bool> _retired{false};

    // The reader's own.
    std::unique_ptr<Decoder> _decoder;
};

// The thread that keeps every feed filled.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // `onRound` runs on the reader thread after each round of work.
    void start(std::function<void()> onRound);
    // Where the reader's warnings go (a file changed on disk, a read error); set before start.
    void setMessageSink(std::function<void(MessageLevel, const std::string&)> sink) { _message = std::move(sink); }
    // Times the reader went to sleep with nothing to do.
    std::uint64_t sleeps() const { return _sleeps.load(std::memory_order_acquire); }
    void stop();
    void add(std::shared_ptr<Feed> feed);
    // Something changed for a feed (a seek, looping): look now rather than at the next round.
    void wake();
    std::chrono::nanoseconds cpu() const { return std::chrono::nanoseconds(_cpuNs.load(std::memory_order_acquire)); }
    std::uint64_t framesDecoded() const { return _frames.load(std::memory_order_acquire); }

private:
    void run();
    // One chunk for the feed; false when it needs nothing now.
    bool service(Feed& feed);
    void restart(Feed& feed);
    // Ends the feed for good with a warning line.
    void giveUp(Feed& feed, const std::string& why);
    void tell(MessageLevel level, const std::string& text);

    std::thread _thread;
    // Guards `_feeds` only: a wake takes no lock, since an offline render wakes the reader from
    // inside its real-time scope.
    std::mutex _mutex;
    std::atomic<bool> _quit{false};
    // Counts the pokes (a new feed, a seek, a quit); the reader sleeps on it.
    std::atomic<std::uint32_t> _pokes{0};
    std::vector<std::shared_ptr<Feed>> _feeds;
    std::function<void()> _onRound;
    std::atomic<std::int64_t> _cpuNs{0};
    std::atomic<std::uint64_t> _frames{0};
    std::atomic<std::uint64_t> _sleeps{0};
    std::function<void(MessageLevel, const std::string&)> _message;
};

// Reads a file's header: its channels, rate and length. Throws EngineError.
StreamInfo probeFile(const std::string& path, unsigned deviceRate);

} // namespace engine
