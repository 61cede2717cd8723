# Every change to {{ project.name }} is reviewed by its owning team.
* @example-corp/{{ vars.team | lower | replace(" ", "-") }}
