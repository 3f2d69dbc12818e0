# R_MAKEVARS_USER file of the sanitizer builds (make sanitize): both packages
# with AddressSanitizer and UndefinedBehaviorSanitizer, every finding fatal,
# and with the fault-injection hooks so that the C suite's walker runs on them.
SAN = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
CFLAGS = -g -O1 $(SAN)
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
LDFLAGS += $(SAN)
CPPFLAGS += -DTESSARO_FAULT_INJECTION -DGLIMMET_FAULT_INJECTION
