# A whole GoogleTest program as CTest tests, for the runners where starting a process costs far more than a test
# does (valgrind memcheck, wine), instead of one CTest test per GoogleTest test:
#
# tarnnq_program_test(<name> <program> [SHARDS <n>] [RUNNER <command...>] [EXCLUDE <patterns...>]
#                     [OWN_PROCESS <tests...>] [OWN_TIMEOUT <seconds>] [COST <cost>] [ENVIRONMENT <var=value...>]
#                     [PROPERTIES <property> <value> ...])
#   <name>       the program's tests in one process, started by RUNNER (none: the program itself, through the
#                build's CMAKE_CROSSCOMPILING_EMULATOR if it has one);
#   SHARDS n     (n >= 2) instead n tests <name>.0 ... <name>.<n-1>, each running every n-th of the tests in a process
#                of its own (GoogleTest's sharding), for a program far slower than the others, so that a run on a few
#                cores shares it out; the shards start before any other test (COST 1000);
#   EXCLUDE      GoogleTest filter patterns (Suite.Test, `*` and `?`) of the tests this runner cannot run;
#   OWN_PROCESS  full names (Suite.Test) of the tests that hold only alone in their process (threads racing to make
#                the process's first calls, say): each runs as <name>/<test>, alone (with OWN_TIMEOUT, if given),
#                and the runs above leave it out; one that EXCLUDE matches is left out here too. A name that matches
#                no test fails its run, so that a renamed test cannot slip back into a shared process unnoticed;
#   COST         CTest's COST of the other tests (0 by default): the higher start first;
#   ENVIRONMENT and PROPERTIES apply to every test made here (LABELS and TIMEOUT are the caller's).
# The output is GoogleTest's, so with --output-on-failure a failing run names its failing tests.
function(tarnnq_program_test name program)
  cmake_parse_arguments(P "" "SHARDS;OWN_TIMEOUT;COST" "RUNNER;EXCLUDE;OWN_PROCESS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT P_COST)
    set(P_COST 0)
  endif()
  # Without a runner the command is the target itself, which a cross build's emulator then starts.
  if(P_RUNNER)
    set(command ${P_RUNNER} $<TARGET_FILE:${program}>)
  else()
    set(command ${program})
  endif()
  set(left_out ${P_EXCLUDE} ${P_OWN_PROCESS})
  list(JOIN left_out ":" left_out)
  set(filter)
  if(left_out)
    set(filter "--gtest_filter=-${left_out}")
  endif()
  if(P_SHARDS GREATER 1)
    math(EXPR last "${P_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.${shard} COMMAND ${command} ${filter})
      set_tests_properties(${name}.${shard} PROPERTIES ${P_PROPERTIES} COST 1000
        ENVIRONMENT "${P_ENVIRONMENT};GTEST_TOTAL_SHARDS=${P_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${command} ${filter})
    set_tests_properties(${name} PROPERTIES ${P_PROPERTIES} COST ${P_COST} ENVIRONMENT "${P_ENVIRONMENT}")
  endif()

  # GoogleTest's patterns as regular expressions, to see which of the tests of their own a runner leaves out.
  set(excluded)
  foreach(pattern IN LISTS P_EXCLUDE)
    foreach(special \\ . + ^ $ "(" ")" | "[" "]")
      string(REPLACE "${special}" "\\${special}" pattern "${pattern}")
    endforeach()
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE "?" "." pattern "${pattern}")
    list(APPEND excluded "^${pattern}$")
  endforeach()
  foreach(test IN LISTS P_OWN_PROCESS)
    set(runs TRUE)
    foreach(pattern IN LISTS excluded)
      if(test MATCHES "${pattern}")
        set(runs FALSE)
      endif()
    endforeach()
    if(NOT runs)
      continue()
    endif()
    add_test(NAME ${name}/${test} COMMAND ${command} --gtest_filter=${test})
    set_tests_properties(${name}/${test} PROPERTIES ${P_PROPERTIES} COST ${P_COST} ENVIRONMENT "${P_ENVIRONMENT}"
      FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from")
    if(P_OWN_TIMEOUT)
      set_tests_properties(${name}/${test} PROPERTIES TIMEOUT ${P_OWN_TIMEOUT})
    endif()
  endforeach()
endfunction()
