# The test build runs everything under AddressSanitizer and UBSan; a UB report
# aborts so that it fails the test instead of scrolling past.
if(BRENVAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
