# The product's GenApi descriptions: schema, conventions, references, register nodes
# against the register table and against the framework's modules (through the fake
# product), and the port URL information the modules serve with the product branding.
if(TARGET povix_genapi_text)
    povix_add_test(product_descriptions_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DescriptionsTest.cpp
        LIBS povix_product_tl povix_genapi_text povix_fake)
endif()
