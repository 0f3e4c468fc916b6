#include "core/file_heads.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace tallowen {
namespace {

constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
// Each file of a batch is an open, a read and a close.
constexpr unsigned OPS_PER_FILE = 3;

int ring_setup(unsigned entries, io_uring_params& params) {
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
}

int ring_enter(int fd, unsigned submit, unsigned wait) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, fd, submit, wait, IORING_ENTER_GETEVENTS, nullptr, 0));
}

int ring_register(int fd, unsigned opcode, const void* arg, unsigned count) {
    return static_cast<int>(::syscall(__NR_io_uring_register, fd, opcode, arg, count));
}

template <class T>
T* at(void* base, std::uint32_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

// An io_uring instance with BATCH slots of descriptors that only the ring
// sees: each file is opened into its slot, read from it and closed, the
// three linked so that they run in that order, and no descriptor of the
// process is taken even for a moment.
struct FileHeads::Ring {
    explicit Ring(std::size_t head_size) : heads(BATCH * head_size) {}

    std::vector<char> heads;  // BATCH heads, head_size apart
    // Whether the kernel may still be at work on the last batch, after a
    // failure to wait for it.
    bool in_flight = false;
    int fd = -1;
    void* rings = MAP_FAILED;
    std::size_t rings_size = 0;
    io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
    std::size_t sqes_size = 0;
    io_uring_params params{};

    // Null where the kernel lacks what the batches need: io_uring itself
    // (refused by a sandbox or by the system's setting), opening into a
    // slot, and a read that finds the slot its linked open filled.
    static std::unique_ptr<Ring> make(std::size_t head_size) {
        auto ring = std::make_unique<Ring>(head_size);
        if (!ring->set_up()) return nullptr;
        return ring;
    }

    ~Ring() {
        if (sqes != MAP_FAILED) ::munmap(sqes, sqes_size);
        if (rings != MAP_FAILED) ::munmap(rings, rings_size);
        if (fd >= 0) ::close(fd);
    }

    bool set_up() {
        // Only the thread that made the ring hands it work, and the kernel
        // finishes that work when the thread waits for it; older kernels
        // without these take the ring plain.
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        fd = ring_setup(BATCH * OPS_PER_FILE, params);
        if (fd < 0 && errno == EINVAL) {
            params = io_uring_params{};
            fd = ring_setup(BATCH * OPS_PER_FILE, params);
        }
        if (fd < 0) return false;
        if (!(params.features & IORING_FEAT_SINGLE_MMAP) || !(params.features & IORING_FEAT_LINKED_FILE)) return false;
        if (params.sq_entries < BATCH * OPS_PER_FILE || params.cq_entries < BATCH * OPS_PER_FILE) return false;
        rings_size = std::max<std::size_t>(params.sq_off.array + params.sq_entries * sizeof(std::uint32_t),
                                           params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
        rings = ::mmap(nullptr, rings_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
        if (rings == MAP_FAILED) return false;
        sqes_size = params.sq_entries * sizeof(io_uring_sqe);
        sqes = static_cast<io_uring_sqe*>(
            ::mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES));
        if (sqes == MAP_FAILED) return false;
        // Empty slots, one per file of a batch.
        int empty[BATCH];
        std::fill(std::begin(empty), std::end(empty), -1);
        if (ring_register(fd, IORING_REGISTER_FILES, empty, BATCH) != 0) return false;
        // The ring must do the three steps, else nothing is read through it.
        alignas(io_uring_probe) char probe_space[sizeof(io_uring_probe) + IORING_OP_LAST * sizeof(io_uring_probe_op)]{};
        auto* probe = reinterpret_cast<io_uring_probe*>(probe_space);
        if (ring_register(fd, IORING_REGISTER_PROBE, probe, IORING_OP_LAST) != 0) return false;
        for (unsigned op : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE})
            if (op > probe->last_op || !(probe->ops[op].flags & IO_URING_OP_SUPPORTED)) return false;
        return true;
    }

    // Queues one operation; the caller never queues more than the ring holds.
    io_uring_sqe& next(unsigned index) {
        const unsigned mask = *at<unsigned>(rings, params.sq_off.ring_mask);
        const unsigned tail = *at<unsigned>(rings, params.sq_off.tail) + index;
        io_uring_sqe& sqe = sqes[tail & mask];
        sqe = io_uring_sqe{};
        at<unsigned>(rings, params.sq_off.array)[tail & mask] = tail & mask;
        return sqe;
    }

    // Hands `count` queued operations to the kernel and waits for all of
    // them; calls done(user_data, result) for each. False when the kernel
    // took fewer than all (the rest are then read one by one).
    template <class Done>
    bool run(unsigned count, Done&& done) {
        std::atomic_ref<unsigned> tail(*at<unsigned>(rings, params.sq_off.tail));
        tail.store(tail.load(std::memory_order_relaxed) + count, std::memory_order_release);
        unsigned completed = 0;
        unsigned submitted = 0;
        while (completed < count) {
            const int entered = ring_enter(fd, count - submitted, count - completed);
            if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
                in_flight = submitted > completed;
                return false;
            }
            if (entered > 0) submitted += static_cast<unsigned>(entered);
            std::atomic_ref<unsigned> head(*at<unsigned>(rings, params.cq_off.head));
            const unsigned cq_tail = std::atomic_ref<unsigned>(*at<unsigned>(rings, params.cq_off.tail))
                                         .load(std::memory_order_acquire);
            const unsigned mask = *at<unsigned>(rings, params.cq_off.ring_mask);
            unsigned h = head.load(std::memory_order_relaxed);
            for (; h != cq_tail; ++h, ++completed) {
                const io_uring_cqe& cqe = at<io_uring_cqe>(rings, params.cq_off.cqes)[h & mask];
                done(cqe.user_data, cqe.res);
            }
            head.store(h, std::memory_order_release);
            if (submitted < count && entered == 0) {
                in_flight = submitted > completed;
                return false;
            }
        }
        return true;
    }
};

FileHeads::FileHeads(int folder_fd, std::size_t head_size, Way way)
    : folder_fd_(folder_fd),
      head_size_(head_size),
      got_(BATCH, -1),
      ring_(way == Way::batched_where_offered ? Ring::make(head_size) : nullptr) {}

FileHeads::~FileHeads() = default;

void FileHeads::read(std::span<const std::string> names) {
    names = names.first(std::min(names.size(), BATCH));
    std::fill(got_.begin(), got_.end(), -1);
    if (!ring_) return read_one_by_one(names);
    heads_ = ring_->heads.data();

    // user_data: the file's index, times three, plus the step.
    unsigned queued = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto slot = static_cast<std::uint32_t>(i);
        io_uring_sqe& open = ring_->next(queued++);
        open.opcode = IORING_OP_OPENAT;
        open.fd = folder_fd_;
        open.addr = reinterpret_cast<std::uintptr_t>(names[i].c_str());
        // A descriptor only the ring sees is never inherited: no O_CLOEXEC.
        open.open_flags = OPEN_FLAGS & ~O_CLOEXEC;
        open.file_index = slot + 1;
        // A hard link: the read and the close run even after a failure, so
        // that the slot is always emptied.
        open.flags = IOSQE_IO_HARDLINK;
        open.user_data = i * OPS_PER_FILE;

        io_uring_sqe& read = ring_->next(queued++);
        read.opcode = IORING_OP_READ;
        read.fd = static_cast<int>(slot);
        read.addr = reinterpret_cast<std::uintptr_t>(heads_ + i * head_size_);
        read.len = static_cast<std::uint32_t>(head_size_);
        read.off = 0;
        read.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        read.user_data = i * OPS_PER_FILE + 1;

        io_uring_sqe& close = ring_->next(queued++);
        close.opcode = IORING_OP_CLOSE;
        close.file_index = slot + 1;
        close.user_data = i * OPS_PER_FILE + 2;
    }
    std::vector<unsigned char> opened(names.size(), 0);
    const bool whole = ring_->run(queued, [&](std::uint64_t data, int result) {
        const std::size_t i = data / OPS_PER_FILE;
        switch (data % OPS_PER_FILE) {
        case 0:
            opened[i] = result >= 0;
            break;
        case 1:
            got_[i] = result;
            break;
        default:
            break;
        }
    });
    if (!whole) {
        // The ring is of no more use; the batch is read again plainly. A
        // ring the kernel may still write through is let go of, never freed.
        if (ring_->in_flight)
            static_cast<void>(ring_.release());
        else
            ring_.reset();
        return read_one_by_one(names);
    }
    // What the ring could not open or read is tried plainly: a read the
    // ring would have to wait for (the file not in memory) it answers with
    // EAGAIN, where a plain read waits.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!opened[i] || got_[i] < 0) read_plainly(i, names[i], heads_ + i * head_size_);
}

void FileHeads::read_one_by_one(std::span<const std::string> names) {
    if (plain_.empty()) plain_.resize(BATCH * head_size_);
    heads_ = plain_.data();
    for (std::size_t i = 0; i < names.size(); ++i) read_plainly(i, names[i], heads_ + i * head_size_);
}

void FileHeads::read_plainly(std::size_t i, const std::string& name, char* into) {
    got_[i] = -1;
    const int fd = ::openat(folder_fd_, name.c_str(), OPEN_FLAGS);
    if (fd < 0) return;
    ssize_t n;
    do n = ::read(fd, into, head_size_);
    while (n < 0 && errno == EINTR);
    got_[i] = n;
    ::close(fd);
}

std::optional<std::string_view> FileHeads::head(std::size_t i) const {
    if (i >= BATCH || got_[i] < 0) return std::nullopt;
    return std::string_view(heads_ + i * head_size_, static_cast<std::size_t>(got_[i]));
}

}  // namespace tallowen
