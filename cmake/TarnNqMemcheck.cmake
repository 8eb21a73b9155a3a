# valgrind memcheck as CTest tests: tarnnq_memcheck_test(<program>) adds memcheck.<program>, which runs the whole
# program once under memcheck, all of its tests in one process, so that leaks between tests and at exit are seen
# too. The tests carry the label `memcheck`: run them with `ctest -L memcheck -j<N>` (tools/check.sh valgrind);
# the other presets leave them out. Only a native build without sanitizers has them, and only where valgrind is found.
#   TARNNQ_VALGRIND_TIMEOUT: seconds each program may take under memcheck (600 by default).

include(TarnNqProgramTest)

set(TARNNQ_VALGRIND_TIMEOUT 600 CACHE STRING "Seconds each test program may take under valgrind memcheck")
# A cross build's programs are not the host's: valgrind cannot run them.
if(TARNNQ_SANITIZER STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
  find_program(TARNNQ_VALGRIND valgrind)
endif()

set(TARNNQ_MEMCHECK_COMMAND ${TARNNQ_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
  --num-callers=40 --suppressions=${PROJECT_SOURCE_DIR}/tests/valgrind.supp
  # Spinning threads need the fair scheduler to hand over memcheck's one running-thread slot.
  --fair-sched=yes
  # A test program that replaces operator new keeps its own; memcheck still sees the malloc and free below it.
  --soname-synonyms=somalloc=nouserintercepts)

# Death tests fork and end the child on purpose. A forked child inherits blocks that only the parent's other threads
# reference (a running thread's start record, its thread-local block): they do not exist in the child, so memcheck
# reports those blocks lost when the child ends, whatever the library does; the fork tests run in the other builds.
# valgrind's CPU emulates only round-to-nearest for SSE arithmetic, so the tests that compare results under each
# rounding mode cannot hold there.
set(TARNNQ_MEMCHECK_EXCLUDE *DeathTest* *Fork* *RoundingMode*)

# glibc keeps the stacks of joined threads for reuse, their thread-local blocks included; a oneTBB worker started
# later takes one over and is still running at exit, so memcheck would report the block, with the stack trace of
# the thread that first had it, as possibly lost. Which thread that is depends on the order the tests ran in, so
# the cache is turned off under memcheck: a joined thread's stack is freed at once.
# Each step under memcheck costs tens of times its native time, which the program cannot tell from how it was built:
# TARNNQ_TEST_SLOW_RUNNER=1 has its randomised tests run a quarter of their rounds (tests/support/Rounds.h).
set(TARNNQ_MEMCHECK_ENVIRONMENT "GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0;TARNNQ_TEST_SLOW_RUNNER=1")

# tarnnq_memcheck_test(<program> [SHARDS <n>] [OWN_PROCESS <tests...>]): the program under memcheck as CTest
# tests (cmake/TarnNqProgramTest.cmake). With SHARDS, a program whose run under memcheck takes far longer than the
# others' is split into n tests, memcheck.<program>.<i>, each still ending its process under memcheck, leak check
# included; the shards start before the other memcheck tests. OWN_PROCESS: the program's tests that hold only
# alone in their process, each run as memcheck.<program>/<test>.
function(tarnnq_memcheck_test program)
  cmake_parse_arguments(M "" "SHARDS" "OWN_PROCESS" ${ARGN})
  if(NOT TARNNQ_VALGRIND)
    return()
  endif()
  tarnnq_program_test(memcheck.${program} ${program} SHARDS ${M_SHARDS} RUNNER ${TARNNQ_MEMCHECK_COMMAND}
    EXCLUDE ${TARNNQ_MEMCHECK_EXCLUDE} OWN_PROCESS ${M_OWN_PROCESS} ENVIRONMENT ${TARNNQ_MEMCHECK_ENVIRONMENT}
    PROPERTIES LABELS memcheck TIMEOUT ${TARNNQ_VALGRIND_TIMEOUT})
endfunction()
