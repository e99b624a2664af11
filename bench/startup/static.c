/* The floor a start is measured against: a static C program that prints one line and ends. */
#include <stdio.h>

int main(void) {
    puts("static 1.0");
    return 0;
}
