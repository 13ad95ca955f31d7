# The SDK inside the real PovixTL.cti through dlopen and dlclose: the test links no layer (the
# simulated sensor shares no code with the SDK). Not run under ThreadSanitizer: it forks.
if(TARGET PovixTL)
    povix_add_test(sdk_unload_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnloadTest.cpp
        LIBS povix_sim ${CMAKE_DL_LIBS})
    add_dependencies(sdk_unload_test PovixTL)
    target_compile_definitions(sdk_unload_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
endif()
