povix_add_test(sdk_lindat_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LinDatTest.cpp
    LIBS povix_sdk)
