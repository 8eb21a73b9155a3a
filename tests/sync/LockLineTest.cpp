// Where the exclusive locks keep their state: each on a cache line of its own, so two locks made one after the
// other (and small blocks allocated right after them) never share a line, while the object itself keeps its
// layout of a table pointer and one pointer to the state, which the inline operations are compiled against.
#include <TarnNqUtility/sync/NQMutex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

constexpr std::uintptr_t line = 64;

// The state pointer, read from where the inline operations read it: right after the table pointer.
template <typename Lock>
std::uintptr_t stateOf(const Lock& lock) {
  void* state = nullptr;
  std::memcpy(&state, reinterpret_cast<const char*>(&lock) + sizeof(void*), sizeof state);
  return reinterpret_cast<std::uintptr_t>(state);
}

template <typename Lock>
class LockLine : public ::testing::Test {};

using LineLocks = ::testing::Types<NQMutex, NQSpinMutex>;
TYPED_TEST_SUITE(LockLine, LineLocks);

TYPED_TEST(LockLine, TheObjectIsATablePointerAndAStatePointer) { EXPECT_EQ(sizeof(TypeParam), 2 * sizeof(void*)); }

TYPED_TEST(LockLine, EveryStateStartsALineAndNothingMadeAfterItSharesThatLine) {
  std::vector<std::unique_ptr<TypeParam>> locks;
  std::vector<std::unique_ptr<char[]>> crumbs;
  std::set<std::uintptr_t> lines;
  for (int pair = 0; pair < 1000; ++pair) {
    for (int i = 0; i < 2; ++i) {
      locks.push_back(std::make_unique<TypeParam>());
      crumbs.push_back(std::make_unique<char[]>(8)); // a small block allocated right after the lock's state
      const std::uintptr_t state = stateOf(*locks.back());
      const std::uintptr_t crumb = reinterpret_cast<std::uintptr_t>(crumbs.back().get());
      ASSERT_EQ(state % line, 0u) << "pair " << pair;
      ASSERT_NE(crumb / line, state / line) << "pair " << pair;
      ASSERT_TRUE(lines.insert(state / line).second) << "pair " << pair << ": two states on one line";
#if defined(__GLIBC__)
      // Padded: the block holds the whole line, so no other allocation can be placed in the rest of it.
      ASSERT_GE(::malloc_usable_size(reinterpret_cast<void*>(state)), line) << "pair " << pair;
#endif
    }
  }
  // The locks still work from their new place.
  for (auto& lock : locks) {
    ASSERT_TRUE(lock->tryLock());
    lock->unlock();
  }
}

} // namespace
