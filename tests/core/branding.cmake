povix_add_test(core_branding_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BrandingTest.cpp
    LIBS povix_core
    THREADS)
