# KOVA replies, their filing and the reply collection, without a network.
povix_add_test(product_tl_kova_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KovaReplyTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/KovaCollectTest.cpp
    LIBS povix_product_tl)
