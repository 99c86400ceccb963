/* The collectors module's bytes, placed in the program's read-only data.
   They stay on disk until an output loads them. */
        .section .rodata.quarry_collectors_image,"a"
        .balign 64
        .globl quarry_collectors_image
        .type quarry_collectors_image, @object
quarry_collectors_image:
        .incbin "quarry_collectors.image"
        .globl quarry_collectors_image_end
quarry_collectors_image_end:
        .section .note.GNU-stack,"",@progbits
