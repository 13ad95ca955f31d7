# Acquisition start and frame acquisition on the scripted SDK; the product data stream.
povix_add_test(product_frame_acquisition_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameAcquisitionTest.cpp
    LIBS povix_scripted_sdk
    THREADS)
povix_add_test(product_datastream_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataStreamPovixTest.cpp
    LIBS povix_scripted_sdk povix_stream povix_modules povix_core
    THREADS)
