#include "hashing_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "hex.h"

namespace base {
namespace net {
namespace internal {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1; }

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Update(const void* data, std::size_t size) {
  if (ok_ && size) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
}

std::string Md5::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return std::string();
  ok_ = false;  // finalised: a second call must not read a spent context
  return base::internal::LowerHex(digest, length);
}

namespace {

// Write-back of what was written is started every this many bytes; the
// step before is then waited for and dropped from the page cache.
constexpr int64_t kWriteBackStep = 8 << 20;

// What sync_file_range answers where it cannot be used on this file; the
// final fsync then does all the work.
bool WriteBackUnsupported(int error) {
  return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

HashingWriter::HashingWriter(int fd) : fd_(fd) {
  try {
    write_.thread = std::thread(&HashingWriter::WriteLoop, this);
    hash_.thread = std::thread(&HashingWriter::HashLoop, this);
    threaded_ = true;
  } catch (const std::system_error&) {
    // Without both threads every block is hashed and written inline.
    Stop();
    abandoned_ = false;
  }
}

HashingWriter::~HashingWriter() { Stop(); }

int HashingWriter::error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

bool HashingWriter::Append(const char* data, std::size_t size) {
  while (size > 0) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (failed_ || finished_) return false;
    }
    if (!current_.data && !TakeFreeBlock(&current_)) return false;
    const std::size_t n = std::min(size, kBlockSize - current_.size);
    std::memcpy(current_.data.get() + current_.size, data, n);
    current_.size += n;
    data += n;
    size -= n;
    if (current_.size == kBlockSize) HandOn(std::move(current_));
  }
  std::lock_guard<std::mutex> lock(mu_);
  return !failed_;
}

bool HashingWriter::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return !failed_;
  }
  if (current_.data && current_.size > 0) HandOn(std::move(current_));
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  if (threaded_) {
    // In pipeline order: the hashing thread has passed every block on to
    // the writing thread before that one is told that no more will come.
    Close(&hash_);
    Close(&write_);
  }
  std::lock_guard<std::mutex> lock(mu_);
  return !failed_;
}

void HashingWriter::Close(Stage* stage) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stage->closing = true;
  }
  stage->cv.notify_all();
  if (stage->thread.joinable()) stage->thread.join();
}

void HashingWriter::Stop() {
  if (!hash_.thread.joinable() && !write_.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandoned_ = true;
  }
  hash_.cv.notify_all();
  write_.cv.notify_all();
  if (hash_.thread.joinable()) hash_.thread.join();
  if (write_.thread.joinable()) write_.thread.join();
}

bool HashingWriter::TakeFreeBlock(Block* block) {
  std::unique_lock<std::mutex> lock(mu_);
  if (free_.empty() && blocks_ < kMaxBlocks) {
    ++blocks_;
    lock.unlock();
    // Not cleared: every byte is overwritten before it is used. No exception
    // may leave here: this runs inside libcurl's write callback.
    block->data.reset(new (std::nothrow) char[kBlockSize]);
    block->size = 0;
    if (block->data) return true;
    lock.lock();
    if (--blocks_ == 0) {
      failed_ = true;
      error_ = ENOMEM;
      return false;
    }
  }
  // Every block handed on comes back, written or (after a failure) not, so
  // this wait ends.
  free_cv_.wait(lock, [&] { return !free_.empty(); });
  *block = std::move(free_.back());
  free_.pop_back();
  return true;
}

void HashingWriter::HandOn(Block block) {
  if (threaded_) return Push(&hash_, std::move(block));
  md5_.Update(block.data.get(), block.size);
  bool skip;
  {
    std::lock_guard<std::mutex> lock(mu_);
    skip = failed_;
  }
  const int error = skip ? 0 : Write(block);
  Recycle(std::move(block), error);
}

void HashingWriter::Push(Stage* stage, Block block) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stage->queue.push_back(std::move(block));
  }
  stage->cv.notify_one();
}

bool HashingWriter::Pop(Stage* stage, Block* block) {
  std::unique_lock<std::mutex> lock(mu_);
  stage->cv.wait(lock, [&] { return abandoned_ || stage->closing || !stage->queue.empty(); });
  if (abandoned_ || stage->queue.empty()) return false;
  *block = std::move(stage->queue.front());
  stage->queue.pop_front();
  return true;
}

void HashingWriter::Recycle(Block block, int error) {
  block.size = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (error && !failed_) {
      failed_ = true;
      error_ = error;
    }
    free_.push_back(std::move(block));
  }
  free_cv_.notify_one();
}

void HashingWriter::HashLoop() {
  Block block;
  while (Pop(&hash_, &block)) {
    md5_.Update(block.data.get(), block.size);
    Push(&write_, std::move(block));
  }
}

void HashingWriter::WriteLoop() {
  Block block;
  while (Pop(&write_, &block)) {
    bool skip;
    {
      std::lock_guard<std::mutex> lock(mu_);
      skip = failed_;
    }
    const int error = skip ? 0 : Write(block);
    Recycle(std::move(block), error);
  }
}

int HashingWriter::Write(const Block& block) {
  const char* p = block.data.get();
  std::size_t left = block.size;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno ? errno : EIO;
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  written_ += static_cast<int64_t>(block.size);
  return written_ - write_back_to_ >= kWriteBackStep ? WriteBehind() : 0;
}

int HashingWriter::WriteBehind() {
  if (!write_behind_) return 0;
  if (::sync_file_range(fd_, write_back_to_, written_ - write_back_to_, SYNC_FILE_RANGE_WRITE) != 0) {
    const int error = errno;
    if (!WriteBackUnsupported(error)) return error;
    write_behind_ = false;
    return 0;
  }
  if (write_back_to_ > dropped_to_) {
    // The step before has had a whole step's time to reach the disk. A
    // write-back error is reported here and then no longer by fsync, so it
    // fails the download here.
    const int64_t length = write_back_to_ - dropped_to_;
    if (::sync_file_range(fd_, dropped_to_, length,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      const int error = errno;
      if (!WriteBackUnsupported(error)) return error;
      write_behind_ = false;
      return 0;
    }
    ::posix_fadvise(fd_, dropped_to_, length, POSIX_FADV_DONTNEED);
    dropped_to_ = write_back_to_;
  }
  write_back_to_ = written_;
  return 0;
}

}  // namespace internal
}  // namespace net
}  // namespace base
