# The real PovixTL.cti through dlopen: nothing is set up on first use after its load. The
# program binds the C++ runtime's one-time entries (static guards, pthread_once) in place of
# the runtime's, for the library's references to reach them. Not run under ThreadSanitizer:
# it forks with threads running, and the sanitizer has entries of its own for the guards.
povix_add_test(product_tl_producer_first_use_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProducerFirstUseTest.cpp
    LIBS povix_consumer_session povix_sim povix_netns ${CMAKE_DL_LIBS})
add_dependencies(product_tl_producer_first_use_test PovixTL)
target_compile_definitions(product_tl_producer_first_use_test PRIVATE POVIX_PRODUCER_PATH="$<TARGET_FILE:PovixTL>")
target_link_options(product_tl_producer_first_use_test PRIVATE
    -Wl,--export-dynamic-symbol=__cxa_guard_acquire -Wl,--export-dynamic-symbol=pthread_once)
