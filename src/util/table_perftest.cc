// Times the prefault of table.cpp, which asks the kernel to map a long
// table's fresh blocks in one call (madvise MADV_POPULATE_WRITE), against
// taking a page fault per page as the rows arrive: each round fills as many
// fresh pages as a list of 10,000 agents takes, row by row. For scale, the
// last line is that whole table, filled and printed.
//
// Built on request: cmake --build build --target table_perftest
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/perftest.hpp"
#include "util/table.hpp"

namespace {

using namespace kiv;

// Writes `rows` rows of text into `size` bytes of fresh memory, the way the
// table appends them to its blocks; with `populate`, the pages are mapped
// first.
void fill_fresh(std::size_t size, const std::string& row, std::size_t rows, bool populate) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::exit(1);
  if (populate) {
#ifdef MADV_POPULATE_WRITE
    ::madvise(p, size, MADV_POPULATE_WRITE);
#endif
  }
  char* at = static_cast<char*>(p);
  for (std::size_t r = 0; r < rows; ++r, at += row.size()) std::memcpy(at, row.data(), row.size());
  perftest::keep(static_cast<std::size_t>(at[-1]));
  ::munmap(p, size);
}

Table agent_table() {
  std::vector<Column> columns;
  for (int i = 0; i < 12; ++i) columns.push_back(Column{"COLUMN", 0, true, 2});
  Table t(columns);
  for (int i = 0; i < 10000; ++i) {
    t.begin_row();
    for (const auto& c : perftest::agent_cells(i)) t.cell(c);
  }
  return t;
}

}  // namespace

int main() {
  constexpr int ROUNDS = 30;
  const Table whole = agent_table();
  const std::string printed = whole.render(COLOURED_TABLE, 80);

  // The table's text and its eight bytes a cell.
  std::string row;
  for (const auto& c : perftest::agent_cells(1)) row += c;
  const std::size_t rows = 10000, size = rows * (row.size() + 12 * 8);
  const std::string cells = row + std::string(12 * 8, 'x');
  perftest::report("fresh pages of 10,000 rows", "populated",
                   perftest::best_ms(ROUNDS, [&] { fill_fresh(size, cells, rows, true); }), "by fault",
                   perftest::best_ms(ROUNDS, [&] { fill_fresh(size, cells, rows, false); }));

  const double table_ms = perftest::best_ms(ROUNDS, [&] {
    const Table t = agent_table();
    perftest::keep(t.render(COLOURED_TABLE, 80).size());
  });
  std::printf("%-34s %8.3f ms (%zu bytes printed)\n", "the table, filled and printed", table_ms, printed.size());
  return 0;
}
