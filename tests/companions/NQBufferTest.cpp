/*
 * Checks that moving a buffer carries its count and elements over and leaves the source with count
 * 0 and null elements.
 */
#include <TarnNqCommon/NQBuffer.h>
#include <TarnNqCommon/NQString.h>

#include <gtest/gtest.h>

#include <utility>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(NQBuffer, MovesOwnershipAndEmptiesOnDestructionOrMove) {
  NQBuffer<NQString> buffer(3);
  EXPECT_EQ(buffer.count, 3u);
  buffer[1] = NQString(L"x");
  NQBuffer<NQString> moved(std::move(buffer));
  EXPECT_EQ(buffer.count, 0u); // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(buffer.elements, nullptr);
  ASSERT_EQ(moved.count, 3u);
  EXPECT_STREQ(moved[1].getWString(), L"x");
  NQBuffer<NQString> empty;
  EXPECT_EQ(empty.count, 0u);
  // Equal ends let a range-based for run zero times.
  EXPECT_EQ(empty.begin(), empty.end());
}

} // namespace
