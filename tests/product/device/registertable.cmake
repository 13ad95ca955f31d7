povix_add_test(product_register_table_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegisterTableTest.cpp
    LIBS povix_product_device povix_core)
