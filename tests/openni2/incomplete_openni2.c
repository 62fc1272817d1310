/* A libOpenNI2.so.0 that is not a usable OpenNI2: it has oniInitialize and
   none of the other functions the OpenNI2 camera needs. */
__attribute__((visibility("default"))) int oniInitialize(int apiVersion) {
    (void)apiVersion;
    return 0;
}
