# The reception against a sensor of the test's own that plants false frame
# starts, over TCP and UDP (povix_sim builds the table and containers).
povix_add_test(sdk_false_start_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FalseStartTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
