# R_MAKEVARS_USER file of the test builds with fault injection (make test-capi):
# both packages get their allocation hooks. Never used for the installed package.
CPPFLAGS += -DTESSARO_FAULT_INJECTION -DGLIMMET_FAULT_INJECTION
