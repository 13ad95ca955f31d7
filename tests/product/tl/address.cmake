# Address texts, subnet tests and the host interface records.
povix_add_test(product_tl_address_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AddressTextTest.cpp
    LIBS povix_product_tl)
