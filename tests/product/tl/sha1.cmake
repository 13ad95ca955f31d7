povix_add_test(product_sha1_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Sha1Test.cpp
    LIBS povix_product_tl)
