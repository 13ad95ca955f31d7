# The product's module tree: discovery records, local device, interface, system and library.
povix_add_test(product_tl_device_tag_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DeviceTagTest.cpp
    LIBS povix_product_tl)
