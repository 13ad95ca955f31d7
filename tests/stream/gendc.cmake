povix_add_test(stream_gendc_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/GenDCTest.cpp
    LIBS povix_stream)
