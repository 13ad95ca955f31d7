# Object interface, linearisation table calls and the millimetre-to-pixel conversion.
povix_add_test(sdk_object_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObjectTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
