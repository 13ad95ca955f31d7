# Command writes, SDK-local commands and library-wide settings, against the simulator.
povix_add_test(sdk_write_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
