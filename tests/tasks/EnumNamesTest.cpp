// The names of the library's enumerations, for logs: every enumerator gives the name it has in its header, and a
// value outside the enumeration gives an empty name.
#include <TarnNqUtility/tasks/NQCallbackTimer.h>
#include <TarnNqUtility/tasks/NQIncrementalTask.h>
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <gtest/gtest.h>

#include <string_view>

using namespace Tarnwick::Vistrelle::Foundation;

namespace {

TEST(EnumNames, TaskStatus) {
  using Status = NQIncrementalTask::Status;
  // The table is written by hand, so a new enumerator goes unchecked until it has a row. The casts
  // 4 and -1 try values outside the enumeration on both sides; a lookup that tested only an upper
  // bound on a signed value would let -1 through.
  const struct {
    Status value;
    std::string_view name;
  } table[] = {{Status::InProgress, "InProgress"}, {Status::Cancelled, "Cancelled"}, {Status::Failed, "Failed"},
               {Status::Completed, "Completed"},   {static_cast<Status>(4), ""},     {static_cast<Status>(-1), ""}};
  for (const auto& row : table) {
    // The number is printed because an empty or wrong name would not tell which row failed.
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

TEST(EnumNames, TimerMode) {
  using Mode = NQCallbackTimer::Mode;
  // The value 3 belongs to no enumerator here; if a new mode takes it, the last row must move to
  // an unused value.
  const struct {
    Mode value;
    std::string_view name;
  } table[] = {{Mode::Repeating, "Repeating"},
               {Mode::SingleShot, "SingleShot"},
               {Mode::FixedRate, "FixedRate"},
               {static_cast<Mode>(3), ""}};
  for (const auto& row : table) {
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

TEST(EnumNames, VersionComparison) {
  // These enumerators are written without their type's name, unlike the scoped ones above. The
  // value 6 must stay outside the enumeration for the last row to hold.
  const struct {
    Tarnwick::Vistrelle::Foundation::VersionComparison value;
    std::string_view name;
  } table[] = {{MajorUpdate, "MajorUpdate"},
               {MinorUpdate, "MinorUpdate"},
               {PatchUpdate, "PatchUpdate"},
               {SameVersion, "SameVersion"},
               {OlderVersion, "OlderVersion"},
               {InvalidVersion, "InvalidVersion"},
               {static_cast<Tarnwick::Vistrelle::Foundation::VersionComparison>(6), ""}};
  for (const auto& row : table) {
    EXPECT_EQ(toString(row.value), row.name) << static_cast<int>(row.value);
  }
}

} // namespace
