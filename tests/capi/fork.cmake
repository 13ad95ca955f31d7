# The direct service over the fake product in a process that forks while a thread holds the
# library lock, in child processes. Not run under ThreadSanitizer: its children fork with
# threads running, which only the library's own fork handling may.
if(TARGET povix_capi)
    povix_add_test(capi_forked_service_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ForkedServiceTest.cpp
        LIBS povix_capi povix_fake)
endif()
