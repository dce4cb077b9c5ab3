/* The compiler and platform glue lwIP asks for. lwIP's own defaults cover
 * everything this build needs (stdint types, printf diagnostics, abort on a
 * failed assertion); the file must exist all the same. */
#ifndef VELTO_LWIP_ARCH_CC_H
#define VELTO_LWIP_ARCH_CC_H
#endif
