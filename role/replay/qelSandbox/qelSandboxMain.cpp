/*
 * Entry point of the renderer program.
 */
int main(int argc, char **argv);

int
main(int argc, char **argv)
{
   (void)argc;
   (void)argv;
   return 0;
}
