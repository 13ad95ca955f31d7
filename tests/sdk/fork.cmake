# A process with SDK connections that forks, in child processes. Not run under ThreadSanitizer:
# its children fork with threads running, which only the library's own fork handling may.
povix_add_test(sdk_fork_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ForkTest.cpp
    LIBS povix_sdk povix_sim)
