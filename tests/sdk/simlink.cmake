# povix_sim is defined in tests/sim, which CMake reads after this folder;
# the target name is resolved when the build is generated.
povix_add_test(sdk_sim_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimLinkTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
