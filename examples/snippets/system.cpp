#include <TarnNqUtility/TarnNqUtility.h>

#include <cstdio>

using namespace Tarnwick::Vistrelle::Foundation;

int main() {
  DiskSpace space{};
  if (NQDiskHelper::checkDiskSpace(L".", space)) { // false, and `space` untouched, if the path is not there
    std::printf("%llu of %llu MiB free here\n", space.freeBytesAvailable >> 20, space.totalBytes >> 20);
  }
  std::printf("%llu of %llu MiB of memory available\n", NQSystem::getFreeMemoryInMB(), NQSystem::getTotalMemoryInMB());
  return NQSystem::getTotalMemoryInMB() > 0 ? 0 : 1;
}
