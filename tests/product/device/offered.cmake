# What the description shows and offers through an independent GenApi engine (aravis) over the
# remote device: each selector entry's own values, and features offered only where the sensor
# does what they say.
if(TARGET povix_genapi_engine AND TARGET povix_genapi_text)
    povix_add_test(product_offered_features_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/OfferedFeaturesTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_engine povix_genapi_text)
endif()
