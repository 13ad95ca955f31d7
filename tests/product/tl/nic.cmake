# Host interface walk and route dump on canned data.
povix_add_test(product_tl_nic_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/NetworkInterfacesTest.cpp
    LIBS povix_product_tl)

# The real scan inside a network namespace of its own.
povix_add_test(product_tl_nic_netns_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/NetworkInterfacesNetnsTest.cpp
    LIBS povix_product_tl povix_netns)
