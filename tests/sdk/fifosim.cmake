# The container FIFO under the sensor simulator's stream (povix_sim is defined
# in tests/sim, read after this folder).
povix_add_test(sdk_fifo_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FifoSimTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
