# The descriptions in an independent GenApi engine (aravis 0.8), where it is installed.
if(TARGET povix_genapi_engine AND TARGET povix_genapi_text)
    povix_add_test(product_descriptions_engine_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DescriptionsEngineTest.cpp
        LIBS povix_product_tl povix_genapi_engine povix_genapi_text povix_scripted_sdk povix_fake
             povix_modules povix_stream)
endif()
if(TARGET povix_genapi_engine)
    povix_add_test(product_remote_description_engine_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RemoteDeviceEngineTest.cpp
        LIBS povix_product_tl povix_genapi_engine)
endif()
# The raw write check's availability and lock conditions against the description's own, in
# the engine over every state of the registers they read; the formula evaluator against the
# engine's.
if(TARGET povix_genapi_engine AND TARGET povix_genapi_text)
    povix_add_test(product_write_conditions_engine_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/WriteConditionsEngineTest.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/ConditionFormulaEngineTest.cpp
        LIBS povix_product_tl povix_genapi_engine povix_genapi_text)
endif()
