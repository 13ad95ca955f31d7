povix_add_test(product_scan_config_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanConfigTest.cpp
    LIBS povix_product_device)
