# Payload sizes and layouts, the GenDC payload, the product buffer and the profile conversion.
povix_add_test(product_payload_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PayloadLayoutTest.cpp
    LIBS povix_product_device)
povix_add_test(product_buffer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufferPovixTest.cpp
    LIBS povix_product_device)
povix_add_test(product_conversion_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProfileConversionTest.cpp
    LIBS povix_product_device)
povix_add_benchmark(product_acquisition_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AcquisitionBenchmark.cpp
    LIBS povix_product_device)
povix_add_test(product_fill_alloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FillAllocTest.cpp
    LIBS povix_product_device)
