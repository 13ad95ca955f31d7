povix_add_test(product_branding_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BrandingTest.cpp
    LIBS povix_product_tl)
