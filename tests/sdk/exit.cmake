# The SDK inside the real PovixTL.cti at the process's exit, in child processes: the test links
# no layer. Not run under ThreadSanitizer: its children exit with threads still in the library.
if(TARGET PovixTL)
    povix_add_test(sdk_exit_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExitTest.cpp
        LIBS ${CMAKE_DL_LIBS})
    add_dependencies(sdk_exit_test PovixTL)
    target_compile_definitions(sdk_exit_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
endif()
