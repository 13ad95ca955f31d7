# The product's GenApi descriptions: schema, conventions, references, register nodes
# against the register table and against the product's modules (on the scripted SDK), and the
# port URL information the modules serve.
if(TARGET povix_genapi_text)
    povix_add_test(product_descriptions_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DescriptionsTest.cpp
        LIBS povix_product_tl povix_genapi_text povix_scripted_sdk povix_fake povix_modules povix_stream)
endif()
