# KOVA replies, their filing and the reply collection, without a network.
povix_add_test(product_tl_kova_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KovaReplyTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/KovaCollectTest.cpp
    LIBS povix_product_tl povix_sim)

# Discovery and network setting against simulated sensors, each in a network namespace.
povix_add_test(product_tl_kova_netns_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KovaNetnsTest.cpp
    LIBS povix_product_tl povix_sim povix_netns
    THREADS)
target_compile_definitions(product_tl_kova_netns_test PRIVATE POVIX_SIM_BINARY="$<TARGET_FILE:povix-sim>")
add_dependencies(product_tl_kova_netns_test povix-sim)
