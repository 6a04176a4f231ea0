#include "engine/stream.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "clock/thread_checks.h"
#include "engine/engine.h"

namespace engine {
namespace {

constexpr std::size_t kChunkFrames = 4096;    // the most one service writes
constexpr std::size_t kMinSpace = 2048;       // a ring with less room waits for the next round
constexpr std::size_t kInputFrames = 1024;    // source frames decoded at a time for conversion
// Source frames a conversion starts before a seek's position, so that its filter has settled.
constexpr std::uint64_t kWarmUpFrames = 64;
constexpr auto kRound = std::chrono::milliseconds(4);

std::uint64_t packMark(std::uint16_t epoch, std::uint64_t index) { return (std::uint64_t{epoch} << 48) | index; }

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The futex word under an atomic counter; waiting on it changes nothing, so a const one will do.
std::uint32_t* futexWord(const std::atomic<std::uint32_t>& word) {
    return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}

// Wakes every thread waiting on `word`; lock-free, so an offline render may call it.
void futexWakeAll(const std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while `word` still holds `seen`, at most `limit`; returns at once when it no longer does.
void futexWait(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::nanoseconds limit) {
    const auto ns = limit.count();
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

std::int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

namespace {

sf_count_t ioLength(void* user) {
    struct stat st {};
    return fstat(static_cast<SourceIo*>(user)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : 0;
}

sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<SourceIo*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = io->position;
    } else if (whence == SEEK_END) {
        base = ioLength(user);
    }
    if (base + offset < 0) {
        return -1;
    }
    io->position = base + offset;
    return io->position;
}

sf_count_t ioRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<SourceIo*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = pread(io->fd, static_cast<char*>(ptr) + done, static_cast<std::size_t>(count - done), io->position);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            io->failed = true;
            io->error = std::strerror(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        done += n;
        io->position += n;
    }
    return done;
}

sf_count_t ioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t ioTell(void* user) { return static_cast<SourceIo*>(user)->position; }

FileStamp stampFrom(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}

} // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return stampFrom(st);
}

SourceFile::~SourceFile() { ::close(_fd); }

std::shared_ptr<const SourceFile> openSource(const std::string& path) {
    // Non-blocking: the open of a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw EngineError(std::string("could not open audio file: ") + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EngineError(S_ISDIR(st.st_mode) ? "is a directory, not an audio file" : "not a regular file");
    }
    return std::make_shared<const SourceFile>(fd, stampFrom(st));
}

SNDFILE* openSourceIo(SourceIo& io, SF_INFO& info) {
    static SF_VIRTUAL_IO calls{ioLength, ioSeek, ioRead, ioWrite, ioTell};
    io.position = 0;
    info = SF_INFO{};
    return sf_open_virtual(&calls, SFM_READ, &info, &io);
}

StreamInfo probeFile(const std::string& path, unsigned deviceRate) {
    std::shared_ptr<const SourceFile> source = openSource(path);
    SourceIo io;
    io.fd = source->fd();
    SF_INFO sf{};
    SNDFILE* file = openSourceIo(io, sf);
    if (file == nullptr) {
        throw EngineError(std::string("could not open audio file: ") + sf_strerror(nullptr));
    }
    sf_close(file);
    if (sf.channels < 1 || sf.samplerate < 1) {
        throw EngineError("audio file has no channels or no sample rate");
    }
    StreamInfo info;
    info.path = path;
    info.file = std::move(source);
    info.format = sf.format;
    info.fileChannels = static_cast<unsigned>(sf.channels);
    info.channels = sf.channels >= 2 ? 2 : 1;
    info.fileRate = static_cast<unsigned>(sf.samplerate);
    info.deviceRate = deviceRate;
    info.fileFrames = sf.frames > 0 ? static_cast<std::uint64_t>(sf.frames) : 0;
    if (info.fileRate == deviceRate) {
        info.deviceFrames = info.fileFrames;
    } else {
        // soxr gives the length rounded to the nearest frame (whole seconds first: no overflow).
        const std::uint64_t in = info.fileRate;
        const std::uint64_t whole = info.fileFrames / in;
        const std::uint64_t rest = info.fileFrames % in;
        info.deviceFrames = whole * deviceRate + (2 * rest * deviceRate + in) / (2 * in);
    }
    return info;
}

struct Feed::Decoder {
    SourceIo io;
    SNDFILE* file = nullptr;
    soxr_t soxr = nullptr;
    int epoch = -1;
    bool ended = false;      // the end is published
    bool inputEnded = false; // the file gave its last frame; the converter is being drained
    bool producedSinceStart = false; // a file that gives nothing must not loop forever
    std::uint64_t discard = 0; // converted frames before the seek's position
    std::vector<float> input; // source frames, ring channels
    std::size_t inputAt = 0;
    std::size_t inputLength = 0;
    std::vector<float> fileFrames; // when the file has more channels than the ring
    std::vector<float> spare;       // converted frames that are thrown away

    ~Decoder() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
        if (file != nullptr) {
            sf_close(file);
        }
    }

    // Reads up to `frames` frames at the file's rate into `out` (ring channels); 0 at the end.
    // The file was checked to hold `info.fileChannels` channels when it was opened.
    std::size_t read(const StreamInfo& info, float* out, std::size_t frames) {
        if (info.fileChannels == info.channels) {
            const sf_count_t got = sf_readf_float(file, out, static_cast<sf_count_t>(frames));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        fileFrames.resize(frames * info.fileChannels);
        const sf_count_t got = sf_readf_float(file, fileFrames.data(), static_cast<sf_count_t>(frames));
        const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (unsigned c = 0; c < info.channels; ++c) {
                out[i * info.channels + c] = fileFrames[i * info.fileChannels + c];
            }
        }
        return n;
    }
};

Feed::Feed(const StreamInfo& info) : _info(info), _ring(new float[kCapacity * info.channels]()) {}

Feed::~Feed() = default;

std::uint16_t Feed::requestSeek(std::uint64_t frame) {
    platform::threads::LockGuard lock(_requestMutex);
    _requestFrame = frame;
    const auto epoch = static_cast<std::uint16_t>(_requestEpoch.load(std::memory_order_relaxed) + 1);
    _requestEpoch.store(epoch, std::memory_order_release);
    return epoch;
}

bool Feed::primed() const {
    const std::uint16_t epoch = requestedEpoch();
    const std::uint64_t m = mark();
    if (epochOf(m) != epoch) {
        return false;
    }
    const std::uint64_t end = endMark();
    if (end != kNoEnd && epochOf(end) == epoch) {
        return true;
    }
    return written() - indexOf(m) >= kPrimeFrames;
}

bool Feed::owes(std::uint16_t epoch) const {
    if (exhausted() || retired()) {
        return false;
    }
    const auto behind = static_cast<std::int16_t>(epochOf(mark()) - epoch);
    if (behind != 0) {
        return behind < 0; // a seek the reader has yet to begin, or one it has moved past
    }
    const std::uint64_t end = endMark();
    if (end == kNoEnd || epochOf(end) != epoch) {
        return true;
    }
    return _looping.load(std::memory_order_acquire); // it goes on from the start
}

void Feed::publish() {
    _progress.fetch_add(1, std::memory_order_seq_cst); // ordered against a waiter's count

    if (_waiters.load(std::memory_order_seq_cst) > 0) {
        futexWakeAll(_progress);
    }
}

bool Feed::waitProgress(std::uint32_t seen, std::chrono::nanoseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    _waiters.fetch_add(1, std::memory_order_seq_cst);
    bool moved = true;
    while (_progress.load(std::memory_order_seq_cst) == seen) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            moved = false;
            break;
        }
        futexWait(_progress, seen, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    _waiters.fetch_sub(1, std::memory_order_seq_cst);
    if (!moved) {
        _stalled.store(true, std::memory_order_release);
    }
    return moved;
}

Reader::Reader() = default;

Reader::~Reader() { stop(); }

void Reader::start(std::function<void()> onRound) {
    stop();
    _onRound = std::move(onRound);
    _quit.store(false, std::memory_order_release);
    _cpuNs.store(0, std::memory_order_release);
    _frames.store(0, std::memory_order_release);
    _thread = std::thread([this] { run(); });
}

void Reader::stop() {
    _quit.store(true, std::memory_order_release);
    wake();
    if (_thread.joinable()) {
        _thread.join();
    }
    platform::threads::LockGuard lock(_mutex);
    _feeds.clear();
}

void Reader::add(std::shared_ptr<Feed> feed) {
    {
        platform::threads::LockGuard lock(_mutex);
        _feeds.push_back(std::move(feed));
    }
    wake();
}

void Reader::wake() {
    _pokes.fetch_add(1, std::memory_order_seq_cst); // ordered against the reader's last look
    futexWakeAll(_pokes);
}

void Reader::run() {
    std::vector<std::shared_ptr<Feed>> feeds;
    std::int64_t cpuStart = threadCpuNs();
    for (;;) {
        // A poke from here on brings another round.
        const std::uint32_t seen = _pokes.load(std::memory_order_seq_cst);
        if (_quit.load(std::memory_order_acquire)) {
            break;
        }
        {
            platform::threads::LockGuard lock(_mutex);
            std::erase_if(_feeds, [](const std::shared_ptr<Feed>& f) { return f->retired(); });
            feeds = _feeds;
        }
        // Rounds of one chunk per feed, so that feeds seeked together fill together.
        bool busy = true;
        while (busy) {
            busy = false;
            for (const std::shared_ptr<Feed>& feed : feeds) {
                if (!feed->retired() && service(*feed)) {
                    busy = true;
                }
            }
            _cpuNs.store(threadCpuNs() - cpuStart, std::memory_order_release); // also while always busy
            if (_quit.load(std::memory_order_acquire) || _pokes.load(std::memory_order_seq_cst) != seen) {
                break; // a new feed or a seek: take it in first
            }
        }
        for (const std::shared_ptr<Feed>& feed : feeds) {
            if (feed->_stalled.exchange(false, std::memory_order_acq_rel)) {
                tell(MessageLevel::Error, "'" + feed->_info.path + "' was not read in time for an offline render: its voice ended");
            }
        }
        // Feeds that were retired close their files here, not on a control thread.
        std::erase_if(feeds, [](const std::shared_ptr<Feed>& f) {
            if (f->retired()) {
                f->_decoder.reset();
            }
            return f->retired();
        });
        _cpuNs.store(threadCpuNs() - cpuStart, std::memory_order_release);
        if (_onRound) {
            _onRound();
        }
        if (!_quit.load(std::memory_order_acquire) && _pokes.load(std::memory_order_seq_cst) == seen) {
            _sleeps.fetch_add(1, std::memory_order_acq_rel);
            futexWait(_pokes, seen, kRound); // returns at once when poked since
        }
    }
    feeds.clear();
}

void Reader::restart(Feed& feed) {
    const StreamInfo& info = feed._info;
    std::uint16_t epoch = 0;
    std::uint64_t frame = 0;
    {
        platform::threads::LockGuard lock(feed._requestMutex);
        epoch = feed._requestEpoch.load(std::memory_order_relaxed);
        frame = feed._requestFrame;
    }
    if (!feed._decoder) {
        feed._decoder = std::make_unique<Feed::Decoder>();
    }
    Feed::Decoder& d = *feed._decoder;
    d.epoch = epoch;
    d.ended = false;
    d.inputEnded = false;
    d.inputAt = 0;
    d.inputLength = 0;
    d.discard = 0;
    d.producedSinceStart = false;
    const std::uint64_t start = feed._written.load(std::memory_order_relaxed);
    feed._endMark.store(Feed::kNoEnd, std::memory_order_release);
    feed._mark.store(packMark(epoch, start), std::memory_order_release);

    if (feed.exhausted()) {
        d.ended = true;
        feed._endMark.store(packMark(epoch, start), std::memory_order_release);
        feed.publish();
        return;
    }
    bool ok = true;
    if (d.file == nullptr) {
        // The descriptor opened at load: the path may name another file by now, or a FIFO.
        d.io.fd = info.file ? info.file->fd() : -1;
        SF_INFO sf{};
        d.file = d.io.fd >= 0 ? openSourceIo(d.io, sf) : nullptr;
        if (d.file == nullptr) {
            giveUp(feed, "could not be read again: " + std::string(sf_strerror(nullptr)));
            return;
        }
        // Written over in place since the load: what it says now is not what the voice expects.
        if (static_cast<unsigned>(sf.channels) != info.fileChannels || static_cast<unsigned>(sf.samplerate) != info.fileRate ||
            sf.format != info.format || static_cast<std::uint64_t>(std::max<sf_count_t>(sf.frames, 0)) != info.fileFrames) {
            giveUp(feed, "changed on disk since it was loaded (" + std::to_string(sf.channels) + " channels at " +
                             std::to_string(sf.samplerate) + " Hz, " + std::to_string(sf.frames) + " frames; loaded: " +
                             std::to_string(info.fileChannels) + " at " + std::to_string(info.fileRate) + " Hz, " +
                             std::to_string(info.fileFrames) + ")");
            return;
        }
    }
    const bool looping = feed._looping.load(std::memory_order_acquire);
    if (ok && looping && info.deviceFrames > 0) {
        frame %= info.deviceFrames;
    }
    if (ok && frame >= info.deviceFrames && info.deviceFrames > 0 && !looping) {
        ok = false; // past the end: nothing to play
    }
    if (ok && info.fileRate == info.deviceRate) {
        ok = sf_seek(d.file, static_cast<sf_count_t>(frame), SEEK_SET) >= 0;
    } else if (ok) {
        if (d.soxr == nullptr) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t error = nullptr;
            d.soxr = soxr_create(info.fileRate, info.deviceRate, info.channels, &error, &io, &quality, &runtime);
            ok = error == nullptr && d.soxr != nullptr;
        } else {
            soxr_clear(d.soxr);
        }
        // Start the conversion on a source frame that falls exactly on a device frame, a little
        // before the position, and drop what comes before it.
        const std::uint64_t g = std::gcd(info.fileRate, info.deviceRate);
        const std::uint64_t stepIn = info.fileRate / g;
        const std::uint64_t stepOut = info.deviceRate / g;
        std::uint64_t steps = frame / stepOut;
        const std::uint64_t back = (kWarmUpFrames + stepIn - 1) / stepIn;
        steps = steps > back ? steps - back : 0;
        d.discard = frame - steps * stepOut;
        ok = ok && sf_seek(d.file, static_cast<sf_count_t>(steps * stepIn), SEEK_SET) >= 0;
    }
    if (!ok) {
        d.ended = true;
        feed._endMark.store(packMark(epoch, start), std::memory_order_release);
    }
    feed.publish();
}

void Reader::tell(MessageLevel level, const std::string& text) {
    if (_message) {
        _message(level, text);
    }
}

void Reader::giveUp(Feed& feed, const std::string& why) {
    // Told before the end is published: whoever sees the voice end can see why.
    tell(MessageLevel::Warning, "'" + feed._info.path + "' " + why + ": its voice plays silence");
    Feed::Decoder& d = *feed._decoder;
    d.ended = true;
    const std::uint64_t written = feed._written.load(std::memory_order_relaxed);
    feed._exhausted.store(true, std::memory_order_release);
    feed._endMark.store(packMark(static_cast<std::uint16_t>(d.epoch), written), std::memory_order_release);
    feed.publish();
}

bool Reader::service(Feed& feed) {
    Feed::Decoder* d = feed._decoder.get();
    if (d == nullptr || d->epoch != feed._requestEpoch.load(std::memory_order_acquire)) {
        restart(feed);
        return true;
    }
    const StreamInfo& info = feed._info;
    const bool looping = feed._looping.load(std::memory_order_acquire);
    if (d->ended) {
        // Looping asked for after the end was reached: go on from the start (once it gave
        // something: a file that gives nothing would spin here).
        if (!looping || d->file == nullptr || feed.exhausted()) {
            return false;
        }
        d->ended = false;
        d->producedSinceStart = false;
        feed._endMark.store(Feed::kNoEnd, std::memory_order_release);
        d->inputEnded = false;
        d->inputAt = d->inputLength = 0;
        if (d->soxr != nullptr) {
            soxr_clear(d->soxr);
        }
        sf_seek(d->file, 0, SEEK_SET);
    }
    const std::uint64_t written = feed._written.load(std::memory_order_relaxed);
    const std::uint64_t space = Feed::kCapacity - (written - feed._read.load(std::memory_order_acquire));
    if (space < kMinSpace) {
        return false;
    }
    const std::size_t at = written & (Feed::kCapacity - 1);
    std::size_t room = std::min<std::size_t>({static_cast<std::size_t>(space), Feed::kCapacity - at, kChunkFrames});
    float* out = feed._ring.get() + at * info.channels;
    std::size_t made = 0;
    bool atEnd = false;
    if (d->soxr == nullptr) {
        made = d->read(info, out, room);
        atEnd = made == 0;
    } else {
        if (d->inputAt == d->inputLength && !d->inputEnded) {
            d->input.resize(kInputFrames * info.channels);
            d->inputAt = 0;
            d->inputLength = d->read(info, d->input.data(), kInputFrames);
            d->inputEnded = d->inputLength == 0;
        }
        float* target = out;
        if (d->discard > 0) {
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, d->discard));
            d->spare.resize(room * info.channels);
            target = d->spare.data();
        }
        std::size_t used = 0;
        std::size_t got = 0;
        if (d->inputEnded) {
            soxr_process(d->soxr, nullptr, 0, nullptr, target, room, &got); // drains the filter
            atEnd = got == 0;
        } else {
            soxr_process(d->soxr, d->input.data() + d->inputAt * info.channels, d->inputLength - d->inputAt, &used,
                         target, room, &got);
            d->inputAt += used;
        }
        if (d->discard > 0) {
            d->discard -= got;
        } else {
            made = got;
        }
        if (got == 0 && used == 0 && !atEnd && !d->inputEnded) {
            return true; // the converter took nothing and gave nothing: read more next time
        }
    }
    if (d->io.failed) {
        giveUp(feed, "could not be read (" + d->io.error + ")");
        return true;
    }
    if (made > 0 || d->discard > 0) {
        d->producedSinceStart = true;
    }
    if (made > 0) {
        feed._written.store(written + made, std::memory_order_release);
        _frames.fetch_add(made, std::memory_order_relaxed);
    }
    if (atEnd) {
        if (looping && d->producedSinceStart) {
            d->producedSinceStart = false;
            d->inputEnded = false;
            d->inputAt = d->inputLength = 0;
            if (d->soxr != nullptr) {
                soxr_clear(d->soxr);
            }
            sf_seek(d->file, 0, SEEK_SET);
        } else if (looping) {
            giveUp(feed, "gave no audio from its start");
            return true;
        } else {
            d->ended = true;
            feed._endMark.store(packMark(static_cast<std::uint16_t>(d->epoch), written + made), std::memory_order_release);
        }
    }
    feed.publish();
    return true;
}

} // namespace engine
