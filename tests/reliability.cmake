# Fault injection and hostile inputs. Fixtures are generated at run time
# (tests/fixture_bytes.h needs zlib for PNG chunks and bombs).
find_package(ZLIB REQUIRED)
sablewick_add_test(reliability_faults SOURCES reliability_faults_test.cpp
  LIBS sablewick_engine Qt6::Gui ZLIB::ZLIB)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/reliability_hostile_test.cpp)
  sablewick_add_test(reliability_hostile SOURCES reliability_hostile_test.cpp
    LIBS sablewick_engine Qt6::Gui ZLIB::ZLIB TIMEOUT 600)
endif()
