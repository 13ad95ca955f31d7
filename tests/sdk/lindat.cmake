povix_add_test(sdk_lindat_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LinDatTest.cpp
    LIBS povix_sdk)

# The prepared form of a table for raw profiles, against the table evaluation.
povix_add_test(sdk_lindat_window_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LinDatWindowTest.cpp
    LIBS povix_sdk povix_sim)
