// Writing a download to its file while its MD5 is computed, off the thread
// that receives it.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace net {
namespace internal {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, std::size_t size);
  // Lower-case hex; empty when the computation failed. Once only.
  std::string Hex();

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

// The receiving thread copies what arrives into blocks. A hashing thread adds
// each full block to the digest and passes it to a writing thread, which
// writes it to the file and hands it back for reuse. Receiving, hashing and
// writing thus overlap instead of adding up. A small fixed set of blocks
// circulates: when a later stage falls behind, Append waits for a block to
// come back, so memory stays bounded.
//
// The writing thread also has what it wrote put on disk as it goes and drops
// it from the page cache once it is there: the final fsync has only the
// tail left to wait for, and a large download neither evicts everyone
// else's cached data nor makes the kernel find hundreds of megabytes of
// fresh pages.
//
// Append and Finish belong to one thread. The destructor stops and joins
// both threads, whatever state the transfer was left in; the file
// descriptor stays the caller's.
class HashingWriter {
 public:
  static constexpr std::size_t kBlockSize = 1 << 20;
  static constexpr std::size_t kMaxBlocks = 8;

  explicit HashingWriter(int fd);
  ~HashingWriter();
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Takes a copy of the bytes. False once writing has failed; later calls
  // keep answering false.
  bool Append(const char* data, std::size_t size);

  // Writes what is left and waits until every byte is hashed and written.
  // False when any write failed (error() holds its errno).
  bool Finish();

  // The MD5 of everything appended; call once, after Finish answered true.
  std::string Md5Hex() { return md5_.Hex(); }
  int error() const;

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };

  // One thread and the blocks waiting for it.
  struct Stage {
    std::deque<Block> queue;
    std::condition_variable cv;
    bool closing = false;  // no more blocks will come
    std::thread thread;
  };

  void HashLoop();
  void WriteLoop();
  // Takes the next block of `stage`; false when the stage is to end.
  bool Pop(Stage* stage, Block* block);
  void Push(Stage* stage, Block block);
  void Recycle(Block block, int error);
  void Close(Stage* stage);

  // Write one block to the file, and start, wait for and drop the write-back
  // of what came before; the errno of a failure, else 0.
  int Write(const Block& block);
  int WriteBehind();

  // A block to fill: a returned one, a new one while fewer than kMaxBlocks
  // exist, else waits for one to come back. False when not even one block
  // can be had (the writer has then failed).
  bool TakeFreeBlock(Block* block);
  void HandOn(Block block);
  void Stop();

  const int fd_;
  Md5 md5_;                   // hashing thread

  // Writing thread: bytes written, write-back started up to, dropped up to.
  int64_t written_ = 0;
  int64_t write_back_to_ = 0;
  int64_t dropped_to_ = 0;
  bool write_behind_ = true;

  Block current_;             // being filled by Append

  mutable std::mutex mu_;
  Stage hash_;
  Stage write_;
  std::vector<Block> free_;
  std::condition_variable free_cv_;   // a block came back
  std::size_t blocks_ = 0;            // allocated so far
  bool abandoned_ = false;            // stopped without Finish: drop the rest
  bool failed_ = false;
  int error_ = 0;
  bool finished_ = false;
  bool threaded_ = false;             // else every block is handled inline
};

}  // namespace internal
}  // namespace net
}  // namespace base
