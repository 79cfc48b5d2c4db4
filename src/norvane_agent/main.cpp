/* Entry point of the agent program. */
int main(int argc, char **argv)
{
	return 0;
}
