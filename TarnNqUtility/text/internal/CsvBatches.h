#pragma once

// NQCSVReader::nextBatch: a file's records handed out as tables of about a given size, the next one read and
// parsed ahead while the caller works on the one it has.
//
// A helper thread of the reader's own reads the next batch's bytes from the reader's input, cuts them after the
// last row end it can place (CsvSplit.h) and parses the text before it into a compact table, all on the threads of
// the task arena the first nextBatch call ran in (a regular file's blocks are read there at once); the bytes after
// the cut (an incomplete record) begin the batch after it. So at most three batches live at once: the caller's
// table, and the next one's text and table; the next batch's bytes go into the buffer of the one before. The
// helper waits between batches; it is asked for the next one as soon as the caller has taken the one before.
// Internal: not installed.

#include <TarnNqUtility/text/NQCSVDialect.h>
#include <TarnNqUtility/text/NQCSVTable.h>

#include <oneapi/tbb/task_arena.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tarnwick::Vistrelle::Foundation::detail {

class BatchAhead {
public:
  // Reads up to `size` of the input's next bytes into `into`; returns how many, 0 at the end. May throw. Called by
  // the helper inside the arena, so it may run a parallel loop there.
  using Input = std::function<std::size_t(char* into, std::size_t size)>;

  // Batches of `input`'s records under `dialect` (whose byte-order mark the caller has already settled).
  BatchAhead(Input input, const NQCSVDialect& dialect);
  BatchAhead(const BatchAhead&) = delete;
  BatchAhead& operator=(const BatchAhead&) = delete;
  // Waits for the batch in flight, if any, and ends the helper.
  ~BatchAhead();

  // What one call hands out beside the table.
  struct Handed {
    std::uint64_t bytes = 0;      // of the input, through the batch's last record
    std::uint64_t lineBreaks = 0; // in those bytes, as the dialect counts lines
  };

  // The next batch of about `bytes` bytes into `batch`; false, with `batch` emptied, at the end. A failure while
  // reading or parsing it (with strict dialects a refusal, placed from line `firstLine`) is thrown here, and again
  // by every later call.
  bool next(NQCSVTable& batch, std::size_t bytes, std::uint64_t firstLine, Handed& handed);

  // Ends the reading ahead and gives back the bytes read but not handed out, in input order.
  std::string takeUnused();

private:
  struct Batch;
  void work();
  void produce(Batch& batch, std::size_t bytes);
  void request(std::size_t bytes);

  Input input;
  NQCSVDialect dialect;
  tbb::task_arena arena; // the caller's, for the parse
  std::string carry;     // read past the last batch's end
  bool inputEnded = false;
  bool finished = false; // the last batch was handed out
  std::exception_ptr failure;
  std::unique_ptr<Batch> failed; // the batch whose failure next() threw, its bytes kept for takeUnused

  std::mutex lock;
  std::condition_variable changed;
  bool requested = false; // the helper is asked for a batch of `requestBytes`
  bool ready = false;     // `ahead` holds it
  bool stopping = false;
  std::size_t requestBytes = 0;
  std::unique_ptr<Batch> ahead;
  std::unique_ptr<char[]> spare; // the bytes of the batch handed out last, for the next one to read into
  std::size_t spareCapacity = 0;
  std::thread helper; // last: started once everything it uses is there
};

} // namespace Tarnwick::Vistrelle::Foundation::detail
