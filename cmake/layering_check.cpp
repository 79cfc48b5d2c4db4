/* The program of a library's layering check: it links every object of the library with
 * only the libraries below it, so its body is empty. */
int main(void)
{
	return 0;
}
