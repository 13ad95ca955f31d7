# How profile, image and range-image reads wait, against the sensor simulator
# (povix_sim is defined in tests/sim, read after this folder).
povix_add_test(sdk_reader_wait_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReaderWaitSimTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
