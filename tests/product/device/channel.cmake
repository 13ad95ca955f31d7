povix_add_test(product_command_channel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandChannelTest.cpp
    LIBS povix_scripted_sdk)
